#include "script/ScriptSession.h"
