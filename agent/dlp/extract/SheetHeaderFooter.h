#pragma once
// The printed text of a sheet's page header or footer, whose stored form mixes the words with
// formatting and field codes ("&L&\"Arial,Bold\"&12Payroll&RPage &P of &N").

#include <string>
#include <string_view>

namespace qorv::extract {

// The words without the codes: fonts, sizes, colours and styles are dropped, fields (page, date,
// file and sheet names, pictures) give nothing, "&&" is an ampersand, and the left, centre and
// right sections are joined by tabs.
std::string headerFooterText(std::string_view stored);

}  // namespace qorv::extract
