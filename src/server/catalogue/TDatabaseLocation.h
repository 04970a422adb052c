#pragma once

#include <QString>

// Where the catalogue is stored: "sqlite:PATH" or a PostgreSQL connection URI
// "postgresql://USER:PASSWORD@HOST:PORT/DATABASE" (also "postgres://"; the query option
// "sslmode" and the others of libpq's keyword list are passed on).
struct TDatabaseLocation {
    enum class TKind { SQLite, PostgreSQL };

    TKind Kind = TKind::SQLite;
    QString Path; // SQLite: the file
    QString Host;
    int Port = 5432;
    QString User;
    QString Password;
    QString Database;
    QString Options; // "key=value;key=value" for the driver

    // Raises Exception with the reason for text of neither form.
    static TDatabaseLocation Parse(const QString& text);
    // The default: "catalogue.sqlite" in the user's data folder ($XDG_DATA_HOME/tavilon/).
    static TDatabaseLocation Default();
    // For messages: the text without the password.
    QString Describe() const;
};
