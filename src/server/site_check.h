// The check of a site (vordad -t): what start-up loads is loaded by start-up's own steps with
// gCheckOnly set, so nothing is written; these are the steps only a check takes.
#pragma once

#include <string>

// What a start does with a configuration it cannot read (err: MaParseConfig's error), told
// instead of done: the Palace import, the first-run questions, or stopping.
void MaCheckUnreadConfig(const std::string& config, int err);

// What the start's save would write into the configuration it read, beyond what it held as
// read (`loaded`: MaConfigText before the command line's overrides and the profile page rule).
void MaCheckStartSave(const std::string& loaded);

// What a start meets after loading, looked at without listening or writing: the log, the
// listening and web addresses (bindFromOption: the address came from -b), the folders, the
// pid, profile and live files. A port that is taken is not looked for: a running site holds
// its own, and a check runs beside it.
void MaCheckAfterLoading(bool bindFromOption);

// Prints every finding, then a summary of the site, on standard output. 0 when there is no
// problem (the site would start and leave its files as they are), 1 otherwise.
int MaCheckReport();
