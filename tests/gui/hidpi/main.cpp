// The window tests on screens of device pixel ratio above 1. The scale factor
// must be in the environment before the application object exists, which
// gui_test_util.cpp creates when the tests start; the offscreen platform then
// has two screens, of ratio 2 and 3 (1 and 1.5 in screens.json, times 2).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

int main(int argc, char** argv) {
    qputenv("QT_SCALE_FACTOR", QByteArray("2"));
    qputenv("QT_QPA_PLATFORM",
            QByteArray("offscreen:configfile=" KELVARA_SOURCE_DIR "/tests/gui/hidpi/screens.json"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
