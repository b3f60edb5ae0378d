// libabic's numeric version.
#include "abic.h"

extern "C" {

ABIC_API unsigned abic_version_number(void) { return ABIC_VERSION_NUMBER; }

}  // extern "C"
