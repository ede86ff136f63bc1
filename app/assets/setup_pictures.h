#pragma once
// The setup screen's help pictures, drawn in code for this build: a sketch of the system dialog
// the user meets for the profile ("profile"), the certificate ("certificate") and the VPN
// configuration ("vpn").

#include <QImage>
#include <QString>
#include <QStringList>

QImage setupPicture(const QString& stem);
// The stems above, in that order.
QStringList setupPictureStems();
