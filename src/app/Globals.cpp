/*
 * Hands out the single Globals, a function-local static created on the first call.
 */
#include "app/Globals.h"

namespace dbmaint::app {

Globals& globals()
{
    static Globals g;
    return g;
}

} // namespace dbmaint::app
