#pragma once
// The first-run setup window's content: a title bar that drags the window, the header with the
// progress over the five permissions, the walkthrough of the selected permission beside (or,
// below 740 px, above) the permission list, and the footer. It shows what the permissions
// controller holds and forwards two actions to it: select a row, act on a row. It follows the
// controller's changes; its palette is fixed light whatever the system's appearance.

#include <QStringList>
#include <QWidget>

#include <vector>

#include "app/model/observable.h"
#include "app/permissions/permission_id.h"

class PermissionsController;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;
class ShellLabel;
class SetupMediaView;
class _PermissionRow;
class _SetupCrossFade;
class _SetupProgressBar;

class SetupScreen : public QWidget {
public:
    explicit SetupScreen(PermissionsController& controller, QWidget* parent = nullptr);
    ~SetupScreen() override;

    // The numbered walkthrough of one permission.
    static QStringList walkthroughSteps(PermissionId id);
    // The footer's texts for `granted` of `total`: the left text, and the right one (empty when
    // all are granted).
    static QString footerText(int granted, int total);
    static QString footerHint(int granted, int total);

    bool sideBySide() const { return sideBySide_; }
    const std::vector<_PermissionRow*>& rows() const { return rows_; }
    _SetupProgressBar* progressBar() const { return progress_; }
    _SetupCrossFade* stepsFade() const { return stepsFade_; }
    _SetupCrossFade* mediaFade() const { return mediaFade_; }
    // The steps and the media now shown.
    QStringList shownSteps() const;
    SetupMediaView* shownMedia() const;
    QString footerLeft() const;
    QString footerRight() const;
    bool reduced() const { return reduced_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class TitleBar;
    class AppIconTile;
    class Hairline;

    void rebuild();
    void showSelected(bool animate);
    void applyLayout(bool sideBySide);
    QWidget* makeWalkthroughPanel();
    QWidget* makeList();
    QWidget* makeFooter();
    QWidget* makeStepsFor(PermissionId id);

    PermissionsController& controller_;
    bool reduced_ = false;
    bool sideBySide_ = false;
    bool layoutApplied_ = false;
    int shownIndex_ = -1;
    std::vector<_PermissionRow*> rows_;
    _SetupProgressBar* progress_ = nullptr;
    QWidget* body_ = nullptr;
    QHBoxLayout* bodyLayout_ = nullptr;
    QWidget* panel_ = nullptr;
    QWidget* list_ = nullptr;
    Hairline* divider_ = nullptr;
    QScrollArea* listScroll_ = nullptr;
    QScrollArea* stackScroll_ = nullptr;
    QWidget* stackColumn_ = nullptr;
    _SetupCrossFade* stepsFade_ = nullptr;
    _SetupCrossFade* mediaFade_ = nullptr;
    ShellLabel* mediaCaption_ = nullptr;
    ShellLabel* footerLeft_ = nullptr;
    ShellLabel* footerRight_ = nullptr;
    class FooterIcon;
    FooterIcon* footerIcon_ = nullptr;
    std::vector<Broadcast<bool>::Subscription> flagSubscriptions_;
    Broadcast<int>::Subscription selectedSubscription_;
    Broadcast<QString>::Subscription statusSubscription_;
    bool rebuildQueued_ = false;
};
