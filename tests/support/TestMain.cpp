#include "Registry.h"
#include "Runtime.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The window tests need no display: Qt draws off screen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TRuntime runtime(argc, argv);
    // Tests never ask the desktop for its colour scheme: as on a desktop that states none.
    TRegistrySeam::UseNoValues();
    return RUN_ALL_TESTS();
}
