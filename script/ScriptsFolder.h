#pragma once

#include <string>

// An earlier window gave its scripts the folder "scripts-data" inside the
// scripts' own folder, so what they wrote landed in
// <folder>/scripts-data/... while vorn-pipe used <folder>/... . Moves each
// file and folder found there up into <folder>, wherever nothing of the same
// name is in the way (two folders of the same name are merged the same way,
// inside). What is in the way stays where it is, so nothing is lost or
// replaced; the doubled folder goes once it is empty.
void MoveUpDoubledScriptsFolder(const std::string& folder);
