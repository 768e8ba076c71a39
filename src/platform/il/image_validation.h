#pragma once
// A full check of an assembly image before a runtime that trusts its input
// takes it. A runtime such as Mono reads the image lazily, without bounds
// checks of its own at every step: an index past a heap, a row number past
// a table or a body that runs off its section ends the whole process, at
// load time or later while types and methods are listed. This pass looks at
// everything such a runtime reads on those roads, eagerly:
//
//   - the PE and CLI headers, every section and every CLI data directory
//     inside the file, the metadata root and every stream inside the
//     metadata, every table inside the tables stream;
//   - every cell of every row: #Strings cells inside the heap and
//     terminated there, #Blob cells inside the heap with their whole entry,
//     #GUID cells naming a GUID the heap holds (the module's Mvid always
//     names one), plain table indexes in
//     1..rows, list columns in 1..rows+1, coded indexes with a used tag and a
//     row in 0..rows of the table the tag names;
//   - every signature blob (fields, methods, member references, properties,
//     stand-alone signatures, TypeSpec rows, method instantiations)
//     decodes and names only rows that exist;
//   - every custom-attribute value blob reads as its constructor's
//     arguments, as far as the arguments' sizes are known from this image;
//   - the structure that the tables give: the type graphs end
//     (type_graph_check.h), members belong to the types that their maps
//     and semantics say (member_ownership_check.h), generic parameters
//     match what names them (generic_param_check.h);
//   - every method body's header, code and extra sections lie inside its
//     section, and its instructions, exception clauses and local signature
//     are well formed against the metadata (body_check.h);
//   - field data and resources lie inside their sections for their sizes
//     (section_data_check.h).
//
// A valid compiler's output always passes. A refusal is an InvalidDataError
// whose message names the first fault found.

#include "core/bytes.h"

namespace vesk::il {

class Metadata;
class PeImage;

// Parses the headers and metadata of the image and checks all of it.
void ValidateImage(ByteSpan image);
// The same checks over an image already parsed (as a module holds it).
void ValidateImage(const PeImage& pe, const Metadata& meta);

}  // namespace vesk::il
