// Shared by the object tests: the process's trace text so far.
#pragma once

#include <string>

// Everything the trace wrote so far (the trace is on at the highest level).
std::string objectsTraceSoFar();
// Replaces the machine client values (registry export lines); the trace stays on.
void setObjectsMachineValues(const std::string& clientValues);

#include "support/answer_forms.h"

// The answer forms of one test: set on construction, the platform's defaults again after.
struct AnswerFormsForTest {
    explicit AnswerFormsForTest(const AnswerForms& forms) { setAnswerForms(forms); }
    ~AnswerFormsForTest() { resetAnswerForms(); }
    AnswerFormsForTest(const AnswerFormsForTest&) = delete;
    AnswerFormsForTest& operator=(const AnswerFormsForTest&) = delete;
};

// The classic forms of names, serial numbers and EC points (the other forms as by default).
inline AnswerForms classicObjectForms() {
    AnswerForms forms;
    forms.derNames = false;
    forms.derSerialNumber = false;
    forms.derEcPoint = false;
    return forms;
}
