// A fixture of the include check: a base header.
#pragma once
