// The dialog tests' main: the application object is freed at the end, as the module's
// process detach does.
#include <gtest/gtest.h>

#include "ui/vapplication.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    destroyApplicationObject();
    return result;
}
