#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

#include "core/CaptureHistory.h"
#include "history/CaptureDeletion.h"
#include "history/HistoryListModel.h"

namespace glimra {

class FileStorageService;
class ThumbnailCache;

// What the "Recent Captures" window shows and does: the rows with a search and two filters, and
// the actions on the current row. Main thread.
class HistoryViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the history window with the store and the actions")
    Q_PROPERTY(glimra::HistoryListModel *model READ model CONSTANT)
    Q_PROPERTY(QStringList destinationOptions READ destinationOptions CONSTANT)
    Q_PROPERTY(QStringList stateOptions READ stateOptions CONSTANT)
    Q_PROPERTY(int destinationFilter READ destinationFilter WRITE setDestinationFilter NOTIFY filterChanged)
    Q_PROPERTY(int stateFilter READ stateFilter WRITE setStateFilter NOTIFY filterChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY filterChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY emptyTextChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString deletionQuestion READ deletionQuestion NOTIFY deletionQuestionChanged)
    Q_PROPERTY(bool deleting READ deleting NOTIFY deletingChanged)

public:
    // What the actions reach beyond the store.
    struct Parts
    {
        FileStorageService &files;
        // Uploads a saved capture again, as the preview's Retry does.
        std::function<void(QUrl)> retryUpload;
        UploadRemovers removers;
        std::shared_ptr<ThumbnailCache> thumbnails;
        std::function<bool(QUrl)> openFile;
        std::function<QDateTime()> now = &QDateTime::currentDateTime;
    };

    HistoryViewModel(CaptureHistoryStore &store, Parts parts, QObject *parent = nullptr);

    HistoryListModel *model() { return &m_model; }
    // "All destinations", "App Cloud", "SFTP", "Local"
    QStringList destinationOptions() const;
    // "All states", "Uploaded", "Link expired", "Failed", "Uploading", "Saved locally"
    QStringList stateOptions() const;
    int destinationFilter() const { return m_destinationFilter; }
    void setDestinationFilter(int index);
    int stateFilter() const { return m_stateFilter; }
    void setStateFilter(int index);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    // What the list says when it has no row: nothing yet, nothing found, or why it cannot be read.
    QString emptyText() const;
    // Why the history is not written to, or what the user must hear once.
    QString notice() const { return m_notice; }
    // The outcome of the last action ("Link copied", why a Delete did not go through).
    QString message() const { return m_message; }
    // While a Delete waits for its confirmation: what it will do.
    QString deletionQuestion() const { return m_deletionQuestion; }
    bool deleting() const { return m_deleting; }

    // The actions on a row, by its index in the model.
    Q_INVOKABLE bool canCopyLink(int row) const;
    Q_INVOKABLE bool canRetry(int row) const;
    Q_INVOKABLE bool fileAvailable(int row) const;
    Q_INVOKABLE void copyLink(int row);
    Q_INVOKABLE void copyImage(int row);
    // Enter on a row: its link where it has a working one, else its image, else why neither.
    Q_INVOKABLE void copyLinkOrImage(int row);
    // The End key: the oldest row, once every row is read; rowToShow follows.
    Q_INVOKABLE void showLastRow();
    Q_INVOKABLE void open(int row);
    Q_INVOKABLE void showInFolder(int row);
    Q_INVOKABLE void retryUpload(int row);
    // Asks first (deletionQuestion); confirmDeletion then deletes, cancelDeletion forgets it.
    Q_INVOKABLE void requestDeletion(int row);
    Q_INVOKABLE void confirmDeletion();
    Q_INVOKABLE void cancelDeletion();
    Q_INVOKABLE void dismissNotice();
    // The window came to the front: files may have gone meanwhile.
    Q_INVOKABLE void recheckFiles() { m_model.recheckFiles(); }
    // The window's first frame that shows rows is on the screen (a debug line; the benchmark
    // times it).
    Q_INVOKABLE void notePainted(int rows);

signals:
    void filterChanged();
    void emptyTextChanged();
    void noticeChanged();
    void messageChanged();
    void deletionQuestionChanged();
    void deletingChanged();
    // The view makes this row current and scrolls to it.
    void rowToShow(int row);

private:
    void applyFilter();
    void say(const QString &message);
    void showLastRowOnceRead();
    QCoro::Task<> runDeletion(HistoryRecord record);

    CaptureHistoryStore &m_store;
    Parts m_parts;
    HistoryListModel m_model;
    // Shared with a Delete under way, which finishes after the window closed.
    std::shared_ptr<CaptureDeletion> m_deletion;
    int m_destinationFilter = 0;
    int m_stateFilter = 0;
    QString m_searchText;
    QString m_notice;
    QString m_message;
    QString m_deletionQuestion;
    std::optional<HistoryRecord> m_pendingDeletion;
    bool m_deleting = false;
    bool m_lastRowWanted = false;
};

} // namespace glimra
