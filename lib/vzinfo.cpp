/*
 * Accepts any class identifier, so no file is refused for its class.
 */
#include "vzinfo.h"

int INFO::check_id(U32 /*class_id*/) { return TRUE; }
