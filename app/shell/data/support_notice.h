#pragma once
// An update of one support request, as the support centre tells it and a toast shows it.

#include <QString>

struct SupportTicket;

struct SupportNotice {
    QString ticketId;
    QString ticketRef;  // the reference shown to the user
    QString title;
    QString text;

    static SupportNotice of(const SupportTicket& ticket);
    friend bool operator==(const SupportNotice&, const SupportNotice&) = default;
};
