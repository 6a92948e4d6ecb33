// The door with an idle limit of one second, so that the tests can meet it
// without waiting ten minutes.
#include "base/console.h"
#include "door/door.h"

int main(int argc, char **argv)
{
    console_set_idle_limit(1000);
    return run_door(argc, argv);
}
