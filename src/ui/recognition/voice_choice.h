#pragma once
// The voices Read Out Loud can use here, and a trial of one: what the Preferences dialog
// lists and plays when the user tries a voice.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vivuruzoriz {

// The voices installed on this computer.
struct VoiceCatalog {
    bool kokoro_available = false;
    QList<std::pair<QString, QString>> kokoro_voices;  // (code, display name)
    QList<std::pair<QString, QString>> piper_voices;   // installed ones: (code, display name)
    bool windows = false;                              // the Windows speech service exists here
    std::optional<QStringList> windows_voices;         // none when they cannot be listed
    QString neural_problem;                            // why installed neural voices can't be used
    QMap<QString, QString> default_voices;             // engine key -> the voice it speaks unless told
};

// What Try Voice reads with.
struct VoiceChoice {
    QString engine;
    QJsonObject voices;  // engine key -> voice code
    int rate = 0;
    QString measured;    // the engine measured on this computer, or empty
    bool operator==(const VoiceChoice&) const = default;
};

class TrialSpeaker {
public:
    virtual ~TrialSpeaker() = default;
    virtual void stop() = 0;
    // A sentence for the user once the trial had to speak with another voice, or failed;
    // empty otherwise. Given once.
    virtual QString take_notice() { return {}; }
    virtual bool speaking() const { return false; }
};

// The voices installed on this computer.
VoiceCatalog installed_voices();

}  // namespace vivuruzoriz
