// The forms in which the module answers what applications read. The standard forms
// are PKCS#11's (a DER Name, a DER INTEGER, a DER OCTET STRING of the EC point, a token
// that asks for C_Login, a label that tells cards apart); the classic forms are the
// ones that callers written for the Windows product read. Each can be switched by a
// user value, else a machine value, below the client key ("Yes" for the standard form,
// "No" for the classic one); without either, Linux builds answer in the standard form
// and Windows builds in the classic one.
#pragma once

struct AnswerForms {
    bool derNames = true;         // DerNames: CKA_SUBJECT / CKA_ISSUER as the DER Name
    bool derSerialNumber = true;  // DerSerialNumber: CKA_SERIAL_NUMBER as the DER INTEGER
    bool derEcPoint = true;       // DerECPoint: CKA_EC_POINT as the DER OCTET STRING
    bool loginRequired = true;    // LoginRequired: tokens set CKF_LOGIN_REQUIRED
    bool labelFromCard = true;    // LabelFromCard: a blank token label gets model and serial
};

// The forms in force: those read by the last loadAnswerForms, else the platform's defaults.
AnswerForms answerForms();
// Reads the five values (once per library start, at C_Initialize).
void loadAnswerForms();
// Sets the forms directly (tests); resetAnswerForms goes back to the platform's defaults.
void setAnswerForms(const AnswerForms& forms);
void resetAnswerForms();
