/*
 * Asks the user for files, folders and decisions through modal Qt dialogs, or takes the answer
 * from an installed responder. Each ask function first tests its own std::function at file level,
 * and an empty one means the Qt dialog is used. The set functions replace these globals for all
 * later calls, and nothing here locks them.
 */
#include "panels/Dialogs.h"

#include <QFileDialog>
#include <QAbstractButton>
#include <QMessageBox>

namespace Kavren {
namespace Dialogs {

namespace {
OpenFileResponder openFileResponder;
DirectoryResponder directoryResponder;
// Has the open responder's type because the arguments are the same, but is stored apart so open
// and save questions can get different answers.
OpenFileResponder saveFileResponder;
ConfirmResponder confirmResponder;
LeaveResponder leaveResponder;
} // namespace

QString askOpenFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
{
    if (openFileResponder)
        return openFileResponder(caption, directory, filter);
    // Qt returns a null string when the user cancels, so callers must test for an empty result.
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
{
    if (saveFileResponder)
        return saveFileResponder(caption, directory, filter);
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

QString askExistingDirectory(QWidget* parent, const QString& caption, const QString& directory)
{
    if (directoryResponder)
        return directoryResponder(caption, directory);
    return QFileDialog::getExistingDirectory(parent, caption, directory, QFileDialog::ShowDirsOnly);
}

// Passing an empty function brings the Qt dialog back; the same holds for the other setters.
void setOpenFileResponder(OpenFileResponder responder) { openFileResponder = std::move(responder); }
void setDirectoryResponder(DirectoryResponder responder) { directoryResponder = std::move(responder); }
void setSaveFileResponder(OpenFileResponder responder) { saveFileResponder = std::move(responder); }

bool askConfirmation(QWidget* parent, const QString& title, const QString& text)
{
    if (confirmResponder)
        return confirmResponder(title, text);
    // Cancel is the default button, so a stray Enter does not confirm. Escape also gives Cancel,
    // which compares unequal to Save and returns false.
    return QMessageBox::question(parent, title, text, QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Save;
}

void setConfirmResponder(ConfirmResponder responder) { confirmResponder = std::move(responder); }

LeaveChoice askSaveDiscardCancel(QWidget* parent, const QString& title, const QString& text)
{
    if (leaveResponder)
        return leaveResponder(title, text);
    // Built by hand rather than with QMessageBox::question, because the button texts are changed
    // before the box is shown.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                    parent);
    box.setDefaultButton(QMessageBox::Cancel);
    // Mnemonics, so each answer is one key away.
    box.button(QMessageBox::Save)->setText(QMessageBox::tr("&Save"));
    box.button(QMessageBox::Discard)->setText(QMessageBox::tr("&Discard"));
    box.button(QMessageBox::Cancel)->setText(QMessageBox::tr("&Cancel"));
    // exec() returns the standard button's value, whatever its text. Escape or closing the window
    // ends in the default case, so only an explicit answer saves or discards.
    switch (box.exec()) {
    case QMessageBox::Save:
        return LeaveChoice::Save;
    case QMessageBox::Discard:
        return LeaveChoice::Discard;
    default:
        return LeaveChoice::Cancel;
    }
}

void setLeaveResponder(LeaveResponder responder) { leaveResponder = std::move(responder); }

} // namespace Dialogs
} // namespace Kavren
