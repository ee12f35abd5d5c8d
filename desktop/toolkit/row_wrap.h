// A label or button that wraps its text to the room its row leaves beside the widgets that keep
// their width, so that a long text takes a second line instead of being cut or squeezing them.
#pragma once

#include <string>
#include <vector>

namespace meridoka::toolkit {

// Each time the row or one of the kept widgets changes size, label wraps at the row's width
// less what the kept widgets take (their requested widths with their pack padding), less its
// own pack padding and extra, never narrower than px(60).
// The wrapped lines are justified as justify says.
void wrap_in_row(const std::string& label, const std::string& row, const std::vector<std::string>& kept,
                 int extra = 0, const std::string& justify = "left");

}  // namespace meridoka::toolkit
