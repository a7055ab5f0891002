#include "../src/app/bank.h"
