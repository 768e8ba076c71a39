#pragma once
// Data that rows place in the image's sections, which a runtime reads
// where the row says, as far as the row's size goes:
//
//   - a FieldRVA row names a field that has initial data, and the data,
//     as long as the field's type is, lies inside one section;
//   - a managed resource of this file lies, with its length word and its
//     bytes, inside the CLI header's resources.

namespace vesk::il {

class Metadata;
class PeImage;

// Throws InvalidDataError naming the first fault and its row.
void CheckSectionData(const PeImage& pe, const Metadata& meta);

}  // namespace vesk::il
