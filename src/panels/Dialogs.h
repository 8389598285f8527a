#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace Kavren {
namespace Dialogs {

// File and directory questions go through here so tests can answer them
// without a person: with a responder set, no dialog is shown.
using OpenFileResponder =
    std::function<QString(const QString& caption, const QString& directory, const QString& filter)>;
using DirectoryResponder = std::function<QString(const QString& caption, const QString& directory)>;

QString askOpenFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);
QString askSaveFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);
QString askExistingDirectory(QWidget* parent, const QString& caption, const QString& directory);

void setOpenFileResponder(OpenFileResponder responder);
void setDirectoryResponder(DirectoryResponder responder);
void setSaveFileResponder(OpenFileResponder responder);

// A yes/no question; true for yes.
using ConfirmResponder = std::function<bool(const QString& title, const QString& text)>;
bool askConfirmation(QWidget* parent, const QString& title, const QString& text);
void setConfirmResponder(ConfirmResponder responder);

// Save, discard or cancel, asked before work would be lost.
enum class LeaveChoice { Save, Discard, Cancel };
using LeaveResponder = std::function<LeaveChoice(const QString& title, const QString& text)>;
LeaveChoice askSaveDiscardCancel(QWidget* parent, const QString& title, const QString& text);
void setLeaveResponder(LeaveResponder responder);

} // namespace Dialogs
} // namespace Kavren
