// The static Cryptoki function list handed out by C_GetFunctionList.
#pragma once

#include "cryptoki/cryptoki.h"

extern const CK_FUNCTION_LIST g_functionList;
