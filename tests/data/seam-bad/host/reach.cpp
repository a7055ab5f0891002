#include "../src/door/door.h"
#include "../src/pc/sys.h"
