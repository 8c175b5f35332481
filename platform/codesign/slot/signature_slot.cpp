// The signature record of a signed executable of ours (see codesign/signature_directory.h):
// zero until the signing tool fills in the table's offset and size.
__attribute__((section(".corvane_signature"), used)) const unsigned char corvane_signature_record[16] = {
    'C', 'V', 'S', 'I', 'G', 'D', 'I', 'R', 0, 0, 0, 0, 0, 0, 0, 0};
