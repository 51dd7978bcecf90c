#pragma once

#include <QByteArray>
#include <QString>

namespace orvel::fuzz {

// One entry point per parser that reads outside input. Each takes arbitrary
// bytes, runs them through the launcher's own code and checks what must hold
// for any input; it returns what went wrong, or an empty text. The libFuzzer
// programs and the corpus replay test share them.

// The release manifest with its path rule.
QString manifest(const QByteArray &data);
// The news feed and the article body markup.
QString newsFeed(const QByteArray &data);
// The game profile override beside the executable.
QString profileOverride(const QByteArray &data);
// The configuration file as the launcher loads it at start. Needs an
// application object and a configuration folder of its own (prepare()).
QString configuration(const QByteArray &data);

// Points the configuration folder (and home) at a temporary folder of this
// process; call once, before the first configuration() call. False when no
// folder could be made.
bool prepare();
// Drops Qt's messages: the parsers log every refusal, which would drown a
// fuzzer's output and slow it down.
void silenceMessages();

} // namespace orvel::fuzz
