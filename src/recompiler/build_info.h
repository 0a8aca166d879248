// The one constant record that says which build this is, shared by both deliverables.
#pragma once

#include <string>

struct BuildInfo {
    const char* product;
    const char* version;
    const char* shortCommit;
    const char* fullCommit;
    const char* branch;
    const char* commitDate; // YYYY-MM-DD
    const char* buildTime;  // YYYY-MM-DD HH:MM UTC
    const char* compiler;
    const char* configuration;
    bool dirty;
};

const BuildInfo& buildInfo();

// "v0.1.0 (commit 0123456789+changes, built 2026-11-14 04:37 UTC)"
std::string versionLine(const BuildInfo& info = buildInfo());

// Seven lines with aligned labels, each ending in a line break.
std::string buildInfoText(const BuildInfo& info = buildInfo());
