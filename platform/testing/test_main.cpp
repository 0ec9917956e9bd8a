// Entry of every test program: each test process gets a board root of its
// own, so tests run side by side never share files or queue keys.
#include "platform/testing/board_root.h"

#include <gmock/gmock.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    const char* chosen = std::getenv("KEMA_ROOT");
    if (!chosen || !*chosen)
        process_board_root();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
