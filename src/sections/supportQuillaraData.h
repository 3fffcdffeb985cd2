#pragma once

#include "app/supportData.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// The product-installation section: the product's application-data and
// temporary folders, its user identifier file, the installed versions and
// the file associations that point to it. It also offers the standard paths
// of the product's files and the custom data files that the maintenance
// actions back up.
class SupportQuillaraData : public SupportData
{
public:
    SupportQuillaraData();
    ~SupportQuillaraData() override;

    QStringList errors() const override;
    QString name() const override; // "Quillara"
    int type() const override;     // SupportDataType::Quillara
    void handleLink(const QString& link) override;
    void load() override;

    void collect();
    void collectVersions();
    void collectAssociations();
    void buildText();
    void appendAssociations(bool user);
    void appendAllAssociations();
    void removeAssociations(bool user);
    void removeAllAssociations();
    bool hasAssociations() const;
    bool removeAppDataFolder();
    void removeAssociationLink(const QString& link);

    // Paths of the product's files; they read no section state. An unknown
    // roaming folder gives an empty path, never one at the file-system root.
    static QString appDataPath(const QString& productName);
    static QString tempPath(const QString& productName);
    static QString preferencesFilePath(const QString& productName);
    static QStringList extraApplicationDataPaths(const QString& productName);

    // The eight custom data names (files or folders).
    static const QSet<QString>& customDataNames();
    // Those of them present in the folder (a link that leads nowhere too).
    static QStringList customDataFiles(const QString& folder);
    // Copies what each present custom data name holds or leads to: a folder's
    // tree or a file's bytes, with every link inside replaced by what it
    // leads to, each part compared with its source. False at the first
    // failure (copies already made stay), a link that leads nowhere included.
    static bool copyCustomDataFiles(const QString& from, const QString& to);
    // "Does Not Exist", "OK" or "Not Writable".
    static QString pathStatus(const QString& path);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
