// blobview-latency make DATABASE COUNT WIDTH HEIGHT
//     writes COUNT photo-like JPEG pictures of WIDTH x HEIGHT to a new image database.
// blobview-latency measure WINDOW DATABASE CLICKS PACE_MS
//     clicks Next of the viewer window WINDOW (open on DATABASE) CLICKS times, a press every
//     PACE_MS milliseconds (0: the next press as soon as the picture is on the screen; -1: all
//     presses at once, as fast as events come), and reports the press-to-screen times against
//     the viewer's own decode of the first picture.
// blobview-latency keys WINDOW DATABASE PAIRS PACE_MS
//     moves to the next record PAIRS times by clicking Next and PAIRS times by the Right key,
//     in turns, a press every PACE_MS milliseconds (0: once the picture before it is on the
//     screen), and reports both
//     press-to-screen times against the viewer's own decode of the first picture.
// blobview-latency close WINDOW
//     asks the window to close, as the window manager's close box does.
#include "PhotoDatabase.h"
#include "ScreenClock.h"
#include "view/ViewPicture.h"

#include <QCoreApplication>
#include <X11/keysym.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

using namespace blobview;
using namespace blobview::latency;
using Duration = ScreenClock::Duration;

namespace {

// Where the window definition puts the Next button (its centre) and the picture view.
constexpr int kNextX = 135, kNextY = 28;
constexpr Area kPictureView{8, 56, 639, 480};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

std::vector<double> referenceDecodes(const std::filesystem::path& database) {
    const TSharedPictureBytes field = firstPicture(database);
    const TPaintTarget target{QSize(kPictureView.width, kPictureView.height), 1, true};
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const TViewPicture shown = decodeForView(field, target);
        times.push_back(Duration(std::chrono::steady_clock::now() - start).count());
        if (!shown.picture)
            throw std::runtime_error("the first picture does not decode");
    }
    return times;
}

void report(const char* what, const std::vector<double>& times, double reference) {
    const double median = percentile(times, 0.5);
    const double least = *std::min_element(times.begin(), times.end());
    std::printf("%s (ms) over %zu presses: median %.2f min %.2f; ratio to the reference: median "
                "%.3f min %.3f\n",
                what, times.size(), median, least, median / reference, least / reference);
}

int measure(WindowId window, const std::filesystem::path& database, int clicks, int paceMs) {
    ScreenClock clock(window);
    std::vector<double> before = referenceDecodes(database);
    if (paceMs < 0) {
        // The screen stays still for a while once the last press is answered.
        const double total =
            clock.burst(kNextX, kNextY, clicks, kPictureView, Duration(1500)).count();
        const double reference = percentile(before, 0.5);
        std::printf("reference decode (ms): median %.2f min %.2f\n", reference,
                    *std::min_element(before.begin(), before.end()));
        std::printf("%d presses at once: last picture on the screen after %.1f ms, %.2f ms a move, "
                    "ratio to the reference %.3f\n",
                    clicks, total, total / clicks, total / clicks / reference);
        return 0;
    }
    std::vector<double> times;
    for (int i = 0; i < clicks; ++i) {
        const auto pressed = std::chrono::steady_clock::now();
        const auto time = clock.click(kNextX, kNextY, kPictureView, Duration(10000));
        if (!time) {
            std::fprintf(stderr, "click %d: the picture did not change within 10 s\n", i + 1);
            return 1;
        }
        times.push_back(time->count());
        std::this_thread::sleep_until(pressed + std::chrono::milliseconds(paceMs));
    }
    // The reference is decoded before and after the clicks, so both ends of the run count.
    std::vector<double> after = referenceDecodes(database);
    before.insert(before.end(), after.begin(), after.end());
    const double reference = percentile(before, 0.5);
    std::printf("reference decode (ms): median %.2f min %.2f\n", reference,
                *std::min_element(before.begin(), before.end()));
    std::printf("press-to-screen (ms) over %d clicks at %d ms: median %.2f p90 %.2f max %.2f min "
                "%.2f\n",
                clicks, paceMs, percentile(times, 0.5), percentile(times, 0.9),
                *std::max_element(times.begin(), times.end()),
                *std::min_element(times.begin(), times.end()));
    std::printf("ratio to the reference: median %.3f p90 %.3f max %.3f min %.3f\n",
                percentile(times, 0.5) / reference, percentile(times, 0.9) / reference,
                *std::max_element(times.begin(), times.end()) / reference,
                *std::min_element(times.begin(), times.end()) / reference);
    // Click i moves from record i + 1; from the last record of a packet the next one is not
    // fetched yet.
    std::vector<double> crossing, inside;
    for (std::size_t i = 0; i < times.size(); ++i)
        ((i + 1) % 10 == 0 ? crossing : inside).push_back(times[i]);
    if (!crossing.empty()) {
        report("across a packet", crossing, reference);
        report("inside a packet", inside, reference);
    }
    std::printf("each (ms):");
    for (double t : times)
        std::printf(" %.1f", t);
    std::printf("\n");
    return 0;
}

int keysAgainstClicks(WindowId window, const std::filesystem::path& database, int pairs,
                      int paceMs) {
    ScreenClock clock(window);
    std::vector<double> reference = referenceDecodes(database);
    std::vector<double> clicks, keys;
    const auto paced = [&](auto press) {
        const auto pressed = std::chrono::steady_clock::now();
        const auto time = press();
        std::this_thread::sleep_until(pressed + std::chrono::milliseconds(paceMs));
        return time;
    };
    for (int i = 0; i < pairs; ++i) {
        const auto click =
            paced([&] { return clock.click(kNextX, kNextY, kPictureView, Duration(10000)); });
        const auto key = paced([&] {
            return clock.key(XK_Right, kPictureView.x + kPictureView.width / 2,
                             kPictureView.y + kPictureView.height / 2, kPictureView,
                             Duration(10000));
        });
        if (!click || !key) {
            std::fprintf(stderr, "pair %d: the picture did not change within 10 s\n", i + 1);
            return 1;
        }
        clicks.push_back(click->count());
        keys.push_back(key->count());
    }
    const std::vector<double> after = referenceDecodes(database);
    reference.insert(reference.end(), after.begin(), after.end());
    const double bare = percentile(reference, 0.5);
    std::printf("reference decode (ms): median %.2f min %.2f\n", bare,
                *std::min_element(reference.begin(), reference.end()));
    report("click on Next", clicks, bare);
    report("Right key", keys, bare);
    std::printf("key against click: median %.3f min %.3f\n",
                percentile(keys, 0.5) / percentile(clicks, 0.5),
                *std::min_element(keys.begin(), keys.end()) /
                    *std::min_element(clicks.begin(), clicks.end()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 5 && args[0] == "make") {
            writePhotoDatabase(args[1], std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]));
            return 0;
        }
        if (args.size() == 2 && args[0] == "close") {
            ScreenClock(std::stoul(args[1], nullptr, 0)).requestClose();
            return 0;
        }
        if (args.size() == 5 && args[0] == "keys")
            return keysAgainstClicks(std::stoul(args[1], nullptr, 0), args[2], std::stoi(args[3]),
                                     std::stoi(args[4]));
        if (args.size() == 5 && args[0] == "measure")
            return measure(std::stoul(args[1], nullptr, 0), args[2], std::stoi(args[3]),
                           std::stoi(args[4]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "blobview-latency: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: blobview-latency make DATABASE COUNT WIDTH HEIGHT\n"
                         "       blobview-latency measure WINDOW DATABASE CLICKS PACE_MS\n"
                         "       blobview-latency keys WINDOW DATABASE PAIRS PACE_MS\n"
                         "       blobview-latency close WINDOW\n");
    return 2;
}
