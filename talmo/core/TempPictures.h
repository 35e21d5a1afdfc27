#pragma once

#include <QString>

// Temporary JPEG files the workstation itself leaves in the site folder.
// Only names of that form are ever deleted; a person's own pictures stay.
namespace TempPictures {

// "talmo_tmp_" + tag + ".jpg" in the folder.
QString path(const QString &siteFolder, const QString &tag);
// The video server's picture files, "vk" + number + ".jpg".
bool isVideoPicture(const QString &fileName);
bool isOwn(const QString &fileName);
// Deletes the program's own temporary pictures; a file that cannot be deleted
// is skipped. Answers the number deleted.
int clear(const QString &siteFolder);

} // namespace TempPictures
