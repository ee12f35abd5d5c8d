// A fixture of the include check: an operating-system facility.
#pragma once
