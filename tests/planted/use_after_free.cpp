// A read of freed memory, on purpose: AddressSanitizer must stop here with a report.
#include <cstdio>
#include <map>
#include <string>

int main(int argc, char**) {
  std::map<std::string, double> table{{"piece", 1.0 + argc}};
  auto it = table.find("piece");
  table.erase(it);
  // The very mistake once made with a paused upload's entry: read after its erase.
  std::printf("%f\n", it->second);
  return 0;
}
