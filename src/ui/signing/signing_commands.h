#pragma once
// The window's digital-signature commands: signing or certifying the saved document,
// finishing it once the box is known, and checking the saved file's signatures into the
// Signatures panel. Certified PDF… and the panel's buttons run them.
#include "ui/services/roles.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDockWidget;

namespace vivuruzoriz {

namespace signing {
class SigningProvider;
class TrustStore;
struct SignatureStatus;
}

class EditController;
class FormController;
class MarkupController;
class SignaturesPanel;
using SigningCommandsRoles = Roles<DocumentSteps, UserMessages, FileOperations, ToolPanels, UserLibraries, FeatureActions>;

inline const QString PICK_SIGNATURE_BOX = QStringLiteral("Drag a box where the signature should appear. Esc cancels.");

// "{stem}_{kind}.pdf" beside the source.
QString signed_copy_name(const QString& source, bool certify);
// A name without ".pdf" (in any case) gets it appended to the whole name.
QString with_pdf_suffix(const QString& target);

class SigningCommands : public QObject {
    Q_OBJECT
public:
    // Text still being typed in markup, edit and forms is finished before signing; the
    // signatures go into panel, shown in dock.
    SigningCommands(SigningCommandsRoles window, MarkupController* markup, EditController* edit, FormController* forms,
                    SignaturesPanel* panel, QDockWidget* dock);

    void digitally_sign(bool certify = false);
    // None: invisible; no target: ask. False when nothing was signed.
    bool finish_digital_sign(std::shared_ptr<signing::SigningProvider> provider, int page,
                             const std::optional<QRectF>& rect, bool show_image,
                             const std::optional<QString>& target = std::nullopt, const QString& certify = {});
    QList<signing::SignatureStatus> check_signatures();
    std::shared_ptr<const signing::TrustStore> validation_trust() const;

    // Whether Fill & Sign is the open tool: its own panel then keeps the result in sight.
    std::function<bool()> fill_sign_open;

private:
    SigningCommandsRoles window_;
    MarkupController* markup_;
    EditController* edit_;
    FormController* forms_;
    SignaturesPanel* panel_;
    QDockWidget* dock_;
};

// Takes over act_certify.
void install_signing_commands(SigningCommandsRoles window, SigningCommands& commands);

}  // namespace vivuruzoriz
