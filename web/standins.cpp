// Stand-in for the download front-end's upload hook, which is built
// later: the default upload callback stays installed.
#include "web/http.h"

void WebRegisterUploadCallback() {}
