#include <QApplication>
#include <benchmark/benchmark.h>

// One main for every benchmark file. The application object makes Qt's image plugins
// findable and lets the widget benchmarks make widgets (on the offscreen platform).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
