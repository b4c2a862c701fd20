// The module's Cryptoki interface (version 2.10 entry points and structures,
// plus the 2.20 constants applications commonly use), usable from C and C++.
// Include this header rather than the parts:
//   cryptoki_types.h             base types, general structures, callbacks
//   cryptoki_constants.h         CKR_, CKF_, CKU_, CKS_, CKO_, CKA_, CKK_, CKC_, CKM_ ... values
//   cryptoki_mechanism_params.h  mechanism parameter structures
//   cryptoki_functions.h         CK_C_xxx typedefs, CK_FUNCTION_LIST, exports (CK_EXPORT)
//   cryptoki_vendor.h            the module's additional exports
// Define TESMAR_WINDOWS_ABI for the Windows structure layout; see cryptoki_types.h.
#pragma once

#include "cryptoki_constants.h"
#include "cryptoki_functions.h"
#include "cryptoki_mechanism_params.h"
#include "cryptoki_types.h"
#include "cryptoki_vendor.h"
