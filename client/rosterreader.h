#pragma once

#include <QByteArrayList>

namespace wisplet {

// The entries of a roster "User_" + (nick ";")*, read in one pass:
//   "User_ann;bob;"    -> ann, bob
//   "User_ann;;bob;"   -> ann, "", bob
//   "User_ann;;"       -> ann          (a ";" left alone ends the list)
//   "User_ann;bob"     -> ann          (a text after the last ";" gives no entry)
//   "User_ ann ;"      -> " ann "      (spaces stay)
//   "User_"            -> nothing
QByteArrayList readRoster(QByteArrayView roster);

} // namespace wisplet
