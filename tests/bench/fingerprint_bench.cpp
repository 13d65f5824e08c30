// Times the host's file fingerprint (fingerprintRegularFile) on one file and reports how much the
// process's peak memory grew during the call. A first call on a small file plays the part of the
// host's earlier calls: it pays the one-time start of OpenSSL's provider, which a running host has
// already paid.
// Prints: "<digest> <seconds> <peak growth in KiB> <first small call's peak growth in KiB>".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "core/fingerprint.h"

namespace {

// VmHWM: the resident-set high-water mark of this process, in KiB.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: fingerprint_bench FILE SMALL_FILE\n";
        return 2;
    }
    const long coldBefore = peakResidentKiB();
    if (qv::fingerprintRegularFile(argv[2]).status != qv::FingerprintStatus::Done) return 1;
    const long coldGrowth = peakResidentKiB() - coldBefore;
    const long before = peakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    const qv::FileFingerprint result = qv::fingerprintRegularFile(argv[1]);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const long after = peakResidentKiB();
    if (result.status != qv::FingerprintStatus::Done) {
        std::cerr << result.text << "\n";
        return 1;
    }
    std::printf("%s %.3f %ld %ld\n", result.text.c_str(), elapsed.count(), after - before, coldGrowth);
    return 0;
}
