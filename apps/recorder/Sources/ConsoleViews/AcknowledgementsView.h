// AcknowledgementsView.h: the acknowledgements page, which the Support page opens as a sheet: the
// open-source notices catalogue by category, one row per component (name, version, author and
// licence badge) that opens to its full notice; at most one is open at a time. Rows are named by
// the entry's id ("row:<id>"), the open notice "notice". Main thread; the catalogue outlives it.
#pragma once

#include <ConsoleWidgets/EditorialPage.h>
#include <ConsolePages/AcknowledgementsPresenter.h>
#include <ConsolePages/ThirdPartyLicenses.h>

#include <QColor>

#include <vector>

namespace orvalen::console {

// The badge colour of a licence on this theme.
QColor badgeColor(consolepages::LicenseBadgeColour colour);
// The badge's text colour: `badge` made opaque over the page and darkened, so that it reads on
// the badge's pale tint of the same colour.
QColor badgeTextColor(const QColor& badge);

class AcknowledgementsView : public EditorialPage {
    Q_OBJECT

public:
    explicit AcknowledgementsView(const std::vector<consolepages::DependencyGroup>& catalogue =
                                      consolepages::ThirdPartyLicenses::categories(),
                                  QWidget* parent = nullptr);

    // Opens the entry's notice, closing any other; closes it when it is the open one.
    void toggle(const std::string& dependencyId);

protected:
    void buildContent(QWidget& content, QVBoxLayout& items) override;

private:
    const std::vector<consolepages::DependencyGroup>& catalogue_;
    consolepages::AcknowledgementsPresenter presenter_;
};

}  // namespace orvalen::console
