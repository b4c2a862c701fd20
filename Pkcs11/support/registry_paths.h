// Registry key paths of the client below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
#pragma once

#define TESMAR_COMPANY_NAME "Kolmara GmbH"
#define TESMAR_PRODUCT_NAME "Tesmar Client"
#define TESMAR_CLIENT_KEY "SOFTWARE\\" TESMAR_COMPANY_NAME "\\" TESMAR_PRODUCT_NAME
#define TESMAR_TRACE_KEY TESMAR_CLIENT_KEY "\\Trace"
