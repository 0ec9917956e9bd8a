// The built-in country records.
#include "VOCE/common/voce/country.h"

VOCE_CountryRecord g_VoceCountryTable[2] = {};
