// A fixture of the include check: a store file that reaches up into the phone interface, the
// back-edge the check must refuse.
#include "backend/api/routes.h"
#include "base/json.h"
