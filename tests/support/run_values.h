// Changing one run value or folder in a test: a copy of those in force, changed, put in force.
#pragma once

#include "backend/runtime/runtime.h"
#include "backend/store/folders.h"

namespace meridoka::testing {

template <class Change>
void change_run(Change change) {
  runtime::Runtime r = runtime::run();
  change(r);
  runtime::set_run(r);
}

template <class Change>
void change_folders(Change change) {
  store::Folders f = store::folders();
  change(f);
  store::set_folders_for_test(f);
}

}  // namespace meridoka::testing
