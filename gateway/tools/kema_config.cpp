// kema-config: reads and writes a hosted board's configuration keys
// before the board starts (the board root from KEMA_ROOT).
//
//   kema-config get KEY
//   kema-config set KEY VALUE [KEY VALUE ...]   (an empty VALUE deletes)
#include "sys/config.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "get") == 0) {
        char buf[128];
        if (ConfigGetParam(argv[2], buf, sizeof buf) != CONFIG_OK)
            return 1;
        std::printf("%s\n", buf);
        return 0;
    }
    if (argc >= 4 && argc % 2 == 0 && std::strcmp(argv[1], "set") == 0) {
        ConfigParamInit();
        for (int i = 2; i + 1 < argc; i += 2) {
            if (ConfigSetParam(argv[i], argv[i + 1]) != CONFIG_OK) {
                std::fprintf(stderr, "kema-config: cannot set %s\n", argv[i]);
                return 1;
            }
        }
        return ConfigCommit() == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: kema-config get KEY | set KEY VALUE [KEY VALUE ...]\n");
    return 2;
}
