// The answer forms read from the hives at library start: the user value before the
// machine value, "Yes" and "No" in any case, any other text as if the value were absent.
#include <gtest/gtest.h>

#include <string>

#include "support/answer_forms.h"
#include "support/konfigurator.h"
#include "temp_hives.h"

namespace {

// The forms read from these hive bodies (client key values, one "name"="text" a line).
AnswerForms formsFrom(const std::string& machineValues, const std::string& userValues) {
    TempHives hives(std::string(MACHINE_CLIENT) + machineValues, std::string(USER_CLIENT) + userValues);
    destroyKonfigurator();
    loadAnswerForms();
    const AnswerForms forms = answerForms();
    destroyKonfigurator();
    resetAnswerForms();
    return forms;
}

TEST(AnswerForms, UserValueBeforeMachineValueAndUnknownTextIgnored) {
    const AnswerForms defaults;  // Linux: the standard forms
    ASSERT_TRUE(defaults.derNames && defaults.derSerialNumber && defaults.derEcPoint);

    const AnswerForms none = formsFrom("", "");
    EXPECT_TRUE(none.derNames);
    EXPECT_TRUE(none.derSerialNumber);
    EXPECT_TRUE(none.derEcPoint);

    // The machine's "No" alone brings back the classic form.
    const AnswerForms machine =
        formsFrom("\"DerNames\"=\"No\"\n\"DerSerialNumber\"=\"no\"\n\"DerECPoint\"=\"NO\"\n", "");
    EXPECT_FALSE(machine.derNames);
    EXPECT_FALSE(machine.derSerialNumber);
    EXPECT_FALSE(machine.derEcPoint);

    // The user's value wins over the machine's, both ways; a text that is neither "Yes"
    // nor "No" counts as absent, so the machine value (or the default) holds.
    const AnswerForms mixed =
        formsFrom("\"DerNames\"=\"No\"\n\"DerSerialNumber\"=\"Yes\"\n\"DerECPoint\"=\"No\"\n",
                  "\"DerNames\"=\"yes\"\n\"DerSerialNumber\"=\"No\"\n\"DerECPoint\"=\"maybe\"\n");
    EXPECT_TRUE(mixed.derNames);
    EXPECT_FALSE(mixed.derSerialNumber);
    EXPECT_FALSE(mixed.derEcPoint);

    const AnswerForms unknownOnly = formsFrom("\"DerNames\"=\"1\"\n", "\"DerECPoint\"=\"\"\n");
    EXPECT_TRUE(unknownOnly.derNames);
    EXPECT_TRUE(unknownOnly.derEcPoint);
}

}  // namespace
