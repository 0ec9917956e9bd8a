// Stand-ins for the POST path and the web application's callbacks, which
// are built later. Each does the
// least its callers here need.
#include "web/http.h"

#include "sys/cons.h"

void _HttpProcessPost(HttpSocket* s)
{
    CONS_Printf("Error! Http unknown request %s\r\n", reinterpret_cast<char*>(s->pucData));
    _HttpCloseSocket(s);
}

void _HttpProcessMultipartPost(HttpSocket* s)
{
    _HttpCloseSocket(s);
}

int _HttpMultipartTimeout(HttpSocket*)
{
    return 0;
}

void _HttpFreeMultipart(HttpMultipartInfo*) {}

int DefaultWebPostCallback(HttpSocket*, HttpPostVars*)
{
    return 0;
}

int DefaultWebSubstCallback(HttpSubstParam*)
{
    return -1;
}

int DefaultWebUploadCallback(int, int, const char*, uint8_t, const uint8_t*, int)
{
    return 0;
}

