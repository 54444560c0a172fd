// The player's launcher: prepares the platform, then drives the engine.
#include <cstdio>

int main()
{
    std::printf("QovPlayer\n");
    return 0;
}
