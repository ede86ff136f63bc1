#include "app/shell/model/tip_of_day.h"

namespace {

constexpr const char* kTipTexts[TipOfDay::kTipCount] = {
    "Before you click a link in an email, hover over it and check where it really goes.",
    "IT will never ask for your password, by email, chat or phone. Anyone who asks is not IT.",
    "Never approve a sign-in prompt you did not start. Deny it and tell IT straight away.",
    "Never share a sign-in code, even with someone who says they are from IT.",
    "Lock your screen every time you step away from your desk, even for a minute.",
    "Read the sender's full address, not just the display name. A familiar name can hide a stranger's address.",
    "Be wary of any email that says you must act within the hour. Urgency is the oldest trick in phishing.",
    "Don't open an attachment you weren't expecting, even from a colleague. Check with them by phone or chat first.",
    "If a document asks you to enable macros or editing to see its content, close it and ask IT.",
    "Type the address of your bank or company portal yourself instead of following a link to it.",
    "Look closely at web addresses: one swapped letter or an extra word can lead to a copy of a real site.",
    "Shortened links hide where they go. Don't open one from a sender you can't verify.",
    "A sign-in page you reached from an email link is not the place to enter your password. Go to the site directly instead.",
    "Be suspicious of a ZIP or other compressed file you didn't ask for. Ask the sender what is inside before opening it.",
    "If a colleague's email sounds unlike them, reply in a new message or call them rather than answering the email.",
    "Never change bank details for a supplier or colleague because of an email alone. Confirm by phone, using a number you already have.",
    "A gift card request from your manager by email or text is almost always a scam. Check in person or by phone.",
    "QR codes can lead to fake sites too. Check the address your phone shows before you open it.",
    "Calendar invitations can carry harmful links. Don't click links in an invitation from someone you don't know.",
    "Use a long passphrase of four or more random words instead of a short, complex password.",
    "Use a different password for every account, so one leak can't unlock the others.",
    "A password manager can remember every password for you. Ask IT which one you may use for work.",
    "Never reuse your work password on a personal website or app.",
    "Don't write your password on a note near your desk or keyboard.",
    "Change your password at once if you think someone has seen it, and let IT know.",
    "Turn on two-step sign-in wherever a site offers it, starting with email and banking.",
    "An authenticator app is safer than a text message code. Use it where you can.",
    "If you get a sign-in code you didn't ask for, someone may know your password. Change it and tell IT.",
    "Don't let your browser save work passwords on a shared or personal computer.",
    "Don't type your password while someone can see your screen or keyboard.",
    "Security questions are easy to guess from social media. Give answers only you know and keep them in your password manager.",
    "Never send a password by email or chat. If someone needs access, ask IT to grant it.",
    "When you get a new account, change the starting password the first time you sign in.",
    "Press Control-Command-Q to lock your Mac instantly before you walk away.",
    "Set your screen to lock after a few minutes of inactivity, so a forgotten laptop is still protected.",
    "Don't leave your laptop unattended in a café, train or car, even for a moment.",
    "Close your laptop lid when you leave a meeting room. Closing it locks the screen.",
    "Before you share your screen, close windows and tabs with private or customer information.",
    "Turn your screen away from windows and walkways when you work with sensitive data.",
    "Shut down your laptop before you travel. An encrypted disk is safest when the computer is off.",
    "Don't let a visitor use your computer while you are signed in. Lock it or ask IT for a guest device.",
    "Install updates when your Mac offers them. Most fix security holes that attackers already know about.",
    "Restart your Mac at least once a week so waiting updates can finish installing.",
    "Keep your browser up to date. It is the program attackers target most.",
    "Update the apps on your phone as well as your computer. Old apps are easy targets too.",
    "Install software only from the App Store or your company's software portal.",
    "A pop-up saying your computer is infected or needs a \"critical update\" is usually a scam. Close the window and tell IT.",
    "Never install a program or browser extension a stranger asks you to install, even to \"fix\" a problem.",
    "Remove apps and browser extensions you no longer use. Fewer apps means fewer ways in.",
    "If an update fails or keeps asking to install again, tell IT instead of ignoring it.",
    "Never plug in a USB drive you found. Hand it to IT instead.",
    "Use only USB drives that IT has given you or approved for work files.",
    "Don't copy company files to a personal USB drive or external disk.",
    "Don't charge your phone from a work computer's USB port. Use a wall charger instead.",
    "When you lend someone a USB drive, remove any files they shouldn't see first.",
    "Keep USB drives that hold work files locked away, and report a lost one to IT at once.",
    "Eject a USB drive before you unplug it, so files are not damaged or left half-copied.",
    "Avoid public Wi-Fi for work when you can. Your phone's hotspot is usually safer.",
    "If you must use public Wi-Fi, turn on your company's secure access before you open anything work-related.",
    "Ask staff for the exact network name before you join hotel or café Wi-Fi. Fake networks often copy real names.",
    "Turn off automatic joining of open Wi-Fi networks on your laptop and phone.",
    "Never sign in to work accounts on a shared or public computer, such as in a hotel business centre.",
    "Turn Bluetooth off when you don't need it, especially in crowded places.",
    "When you're done with a public network, tell your devices to forget it so they don't rejoin it later.",
    "Lock your phone with a PIN of at least six digits, or with your fingerprint or face.",
    "Don't leave your phone unlocked on the table in meetings or at lunch.",
    "Turn on the find-my-device feature on your phone so it can be located or wiped if it's lost.",
    "Install phone apps only from the official app store, and check what permissions they ask for.",
    "Turn on automatic system updates on your phone, so security fixes arrive without you having to remember.",
    "Treat text messages with links as carefully as emails. Parcel and bank texts are common traps.",
    "Change the default password on your home router and keep its software up to date.",
    "Use WPA2 or WPA3 for your home Wi-Fi, with a long password that only your household knows.",
    "Don't let family members use your work laptop, even for a quick search.",
    "Keep smart speakers and cameras out of rooms where you take confidential work calls.",
    "Keep work files on work storage, not in a personal cloud account or on a home computer.",
    "Report a lost or stolen laptop or phone to IT straight away. Every minute counts.",
    "If you clicked a link or opened a file and then felt uneasy, tell IT now. Early reports limit the damage.",
    "Forward suspicious emails to IT the way they asked you to, then delete them.",
    "Report any unexpected pop-up asking for your password. It may be a fake.",
    "If your computer suddenly gets slow, shows unfamiliar windows or opens programs by itself, tell IT.",
    "Tell IT if you see someone in the office you don't recognise trying to get into restricted areas.",
    "If you sent company data to the wrong person, tell IT and your manager right away, so it can be contained.",
    "You won't get into trouble for reporting a mistake. IT would much rather hear about it early than late.",
    "When a caller says they are from IT, ask for their name and call the help desk back on its usual number.",
    "Don't let someone follow you through a door that needs a badge. Hold it only for people you know.",
    "Share only what a task needs when you post about your work online. Attackers collect job titles and org charts.",
    "Use company-approved tools to share files with people outside the company, not personal email.",
    "Before you send a file outside the company, check it holds nothing the recipient shouldn't see.",
    "Double-check the recipient list before you send. Autocomplete often picks the wrong person.",
    "Shred printed documents with customer or staff details. Don't put them in the ordinary bin.",
    "Collect your printouts right away, so nobody else picks up confidential pages.",
    "Remove cached passwords and sign out of work accounts before you sell or give away a personal device.",
    "Ask IT to wipe a work laptop before it's reused or returned. Deleting files is not enough.",
    "Be careful with browser pop-ups asking to \"allow notifications\". Block those from sites you don't know.",
    "When you report a problem, say what you saw, when, and what you clicked. It helps IT act faster.",
    "When in doubt about an email, a link or a request, stop and ask IT. A short delay is always safer than a guess.",
};

}  // namespace

QString Tip::toString() const { return QStringLiteral("Tip(%1)").arg(number); }

namespace TipOfDay {

const std::array<Tip, kTipCount>& builtIn() {
    static const std::array<Tip, kTipCount> tips = [] {
        std::array<Tip, kTipCount> out;
        for (int i = 0; i < kTipCount; ++i) out[i] = Tip{i + 1, QString::fromUtf8(kTipTexts[i])};
        return out;
    }();
    return tips;
}

QDateTime epoch(const QTimeZone& zone) { return QDateTime(QDate(2026, 1, 1), QTime(0, 0), zone); }

qint64 dayNumber(const QDateTime& time, const QTimeZone& zone) {
    // QDate counts whole calendar days, which is the difference of the two dates' UTC midnights.
    return QDate(2026, 1, 1).daysTo(time.toTimeZone(zone).date());
}

int indexFor(const QDateTime& time, int count, const QTimeZone& zone) {
    if (count < 1) return -1;
    const qint64 index = dayNumber(time, zone) % count;
    return static_cast<int>(index < 0 ? index + count : index);
}

std::optional<Tip> pick(const QDateTime& now, bool enabled, const QTimeZone& zone) {
    if (!enabled) return std::nullopt;
    return builtIn()[static_cast<std::size_t>(indexFor(now, kTipCount, zone))];
}

}  // namespace TipOfDay
