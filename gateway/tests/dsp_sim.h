// dspsim for the gateway's tests: its script is found under the repository
// root, taken from this header's own path.
#pragma once

#include <string>

inline const std::string kGwSourceDir =
    std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/gateway/tests/"));
#define KEMA_SOURCE_DIR kGwSourceDir

#include "VOCE/common/voce/tests/base/dspsim_fixture.h"
