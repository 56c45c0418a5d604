// main() of the test programs whose tests need a Qt event loop: a QCoreApplication that
// lives while every test runs (link target sentrel_qt_gtest_main).
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
