// Error numbers by name. Every number the library, the tools and the
// generated classes report has one name here and one line in the message
// file (messages/*.err, joined into error.err). One section per message
// fragment, in the fragment's order; a new number gets its line in the
// fragment and its name here (a test keeps the two in step).
//
// The numbers themselves never change: applications and their logs know
// them.
#ifndef VZERR_H
#define VZERR_H

namespace vzerr {

// messages/10-foundation.err: dates and texts
constexpr int kDateYearZero = 1310;    // julian day of the year zero
constexpr int kDateFormat = 1410;      // date format outside 0..11
constexpr int kTextGrow = 3520;        // no memory to enlarge a text
constexpr int kTextReserve = 3525;     // no memory for a text

// messages/15-base.err: the common header
constexpr int kBaseNoMemory = 7010;          // no memory for the header record
constexpr int kBaseReadSeek = 7020;          // cannot position for reading the header
constexpr int kBaseRead = 7030;              // the header cannot be read
constexpr int kBaseWriteSeek = 7040;         // cannot position for writing the header
constexpr int kBaseWrite = 7050;             // the header cannot be written
constexpr int kBaseReadOnlyOpen = 7060;      // read-only switched while open
constexpr int kBaseLocked = 7070;            // open: the lock file exists
constexpr int kBaseLockCreate = 7071;        // open: the lock file cannot be made
constexpr int kBaseCreateLocked = 7080;      // define: the lock file exists
constexpr int kBaseCreateLockFail = 7081;    // define: the lock file cannot be made
constexpr int kBaseCreateReadOnly = 7082;    // define while read-only is set
constexpr int kBaseDataClosed = 7083;        // user data: file not open
constexpr int kBaseDataReadOnly = 7084;      // user data: file read-only
constexpr int kBaseDataSize = 7085;          // user data: does not fit the header
constexpr int kBaseDataWrite = 7086;         // user data cannot be written
constexpr int kBaseDataRead = 7087;          // user data cannot be read
constexpr int kBasePageSizeOpen = 9565;      // page size changed while open
constexpr int kBasePageSizeRange = 9575;     // page size outside 1..32768

// messages/20-table.err: item pool and in-memory table
constexpr int kHeapAlreadyOpen = 1610;       // item pool opened twice
constexpr int kHeapNoItemSize = 1620;        // item pool opened without an item size
constexpr int kTableAlreadyOpen = 8305;      // table opened twice
constexpr int kTableNoMemoryEntry = 8340;    // no memory for a table entry
constexpr int kTableNoMemoryNode = 8350;     // no memory for a table index node

// messages/30-buffer.err: the page buffer
constexpr int kBufferNoMemorySlot = 8710;    // no memory for a buffer slot
constexpr int kBufferNoMemory = 8715;        // no memory for the buffer
constexpr int kBufferNotOpen = 8725;         // buffer used before it is opened
constexpr int kBufferWriteSeek = 8730;       // cannot position to write a page
constexpr int kBufferReadSeek = 8735;        // cannot position to read a page
constexpr int kBufferWrite = 8740;           // a page cannot be written
constexpr int kBufferRead = 8745;            // a page cannot be read
constexpr int kBufferPageZero = 8750;        // page number 0 asked for
constexpr int kBufferAlreadyOpen = 8755;     // buffer opened twice
constexpr int kBufferSizeTooLarge = 8756;    // page or header size above 65535

// messages/40-page.err: the paged file
constexpr int kPageClass = 8010;             // header names another class
constexpr int kPageLayout = 8020;            // page size, header size or reserved bytes impossible
constexpr int kPageBeyond = 8030;            // header counts beyond the end of the file
constexpr int kPageStreamBuffer = 8040;      // no memory for the stream buffer
constexpr int kPageAppendReadOnly = 8050;    // page appended to a read-only file
constexpr int kPageCreate = 9560;            // the file cannot be created
constexpr int kPageFull = 9561;              // no page number left
constexpr int kPageOpen = 9570;              // the file exists but cannot be opened
constexpr int kPageMissing = 9571;           // the file does not exist
constexpr int kPageLength = 9580;            // the file length cannot be set
constexpr int kPageAlreadyOpen = 9585;       // open or define on an open object
constexpr int kPageNotFile = 9572;           // a FIFO, device or directory, not a file
constexpr int kPageNoDirectory = 9573;       // the directory of the name does not exist
constexpr int kPageNameTooLong = 9574;       // the name or its lock file's is too long
constexpr int kPageOwnLockName = 9577;       // the name is its own lock file's
constexpr int kPageInUse = 9586;             // another writer holds the file
constexpr int kPageHotJournal = 9590;        // read-only open: a journal it reads through cannot be read
constexpr int kPageRollBack = 9591;          // the journal cannot be rolled back
constexpr int kPageCommit = 9592;            // changes not committed (write or sync failed)
constexpr int kPageJournalForeign = 9593;    // the journal is another file's
constexpr int kPageJournalDamaged = 9594;    // the journal's synced records do not check
constexpr int kPageJournalNotFile = 9595;    // a symbolic link or no regular file at the journal's name
constexpr int kPageFailed = 9596;            // a commit failed: writes refused until reopened
constexpr int kPageGroupMember = 9597;       // commit group: member not open for writing

// messages/50-tbase.err: the record file
constexpr int kTbaseTooLong = 9310;          // record length too large
constexpr int kTbaseLayout = 9320;           // record layout does not fit the pages
constexpr int kTbaseRecords = 9330;          // more records than the pages hold
constexpr int kTbaseAlreadyOpen = 9340;      // open on an open object
constexpr int kTbaseDefineOpen = 9341;       // define on an open object
constexpr int kTbaseClass = 9350;            // not a record file
constexpr int kTbaseNumber = 9360;           // record number outside the file
constexpr int kTbaseReadOnly = 9370;         // record change on a read-only file
constexpr int kTbaseFull = 9380;             // no record number left
constexpr int kTbaseClosed = 9390;           // append on a closed object

// messages/60-btree.err: the B-tree
constexpr int kBtreeClass = 8210;            // not a B-tree file
constexpr int kBtreeAlreadyOpen = 8215;      // open on an open object
constexpr int kBtreeNoMemoryScratch = 8216;  // no memory for the key scratch
constexpr int kBtreeCellTooSmall = 8217;     // no data value fits a duplicate cell
constexpr int kBtreeNoMemoryPath = 8220;     // no memory for the descent path
constexpr int kBtreeMultiOpen = 8225;        // multiple keys switched while open
constexpr int kBtreeKeySize = 8226;          // key size below one byte
constexpr int kBtreeDataSize = 8227;         // negative data size
constexpr int kBtreeMultiDataSize = 8228;    // multiple keys without data bytes
constexpr int kBtreeNodeTooLarge = 8229;     // nodes larger than the largest record
constexpr int kBtreeNodeSize = 8230;         // node size not a power of two from 512 to 32768
constexpr int kBtreeHeaderWrite = 8255;      // B-tree header fields cannot be written
constexpr int kBtreeHeaderRead = 8256;       // B-tree header fields cannot be read
constexpr int kBtreeBadNode = 8260;          // damaged node
constexpr int kBtreeBadCell = 8261;          // damaged duplicate cell
constexpr int kBtreeBadFreeNodes = 8262;     // damaged free-node list
constexpr int kBtreeBadFreeCells = 8263;     // damaged free-cell list
constexpr int kBtreeBadHeader = 8264;        // header describes no B-tree this file holds
constexpr int kBtreeReadOnly = 8266;         // change on a read-only B-tree
constexpr int kBtreeNotOpen = 8267;          // B-tree not open
constexpr int kBtreeTooDeep = 8268;          // highest number of levels reached
constexpr int kBtreeKeyTooShort = 8269;      // key type cannot compare keys this short
constexpr int kBtreeKeyType = 8270;          // writable open with another key type

// messages/70-vram.err: variable-length records in baskets
constexpr int kVramPageSize = 9610;          // page size not a power of two
constexpr int kVramAlreadyOpen = 9612;       // open on an open object
constexpr int kVramNoMemoryTable = 9620;     // no memory for the empty-baskets table
constexpr int kVramClass = 9630;             // not a VRAM file
constexpr int kVramTableTooLarge = 9640;     // empty-baskets table larger than a page
constexpr int kVramTableBeyond = 9641;       // empty-baskets page beyond the last page
constexpr int kVramHeaderWrite = 9655;       // VRAM header fields cannot be written
constexpr int kVramHeaderRead = 9656;        // VRAM header fields cannot be read
constexpr int kVramChunkSize = 9660;         // chunk size 0 or above the maximum
constexpr int kVramNotOpen = 9661;           // chunk operation on a closed file
constexpr int kVramReadOnly = 9662;          // chunk change on a read-only file
constexpr int kVramBadHandle = 9663;         // not the handle of a live chunk
constexpr int kVramWriteLength = 9664;       // more bytes to write than the chunk holds
constexpr int kVramDamaged = 9665;           // lists, blocks or heap end damaged
constexpr int kVramFull = 9666;              // no room left in the file

// messages/71-vbase.err: indexed variable-length records and their array
constexpr int kArrayTooLarge = 8420;         // array index above the highest allowed
constexpr int kArrayNoMemory = 8430;         // no memory for the array
constexpr int kArrayAllocated = 8440;        // array allocated twice
constexpr int kVbaseNoMemoryChains = 9710;   // no memory for the empty data chains
constexpr int kVbaseTooLong = 9720;          // record longer than the maximum
constexpr int kVbaseReadOnly = 9722;         // record change on a read-only file
constexpr int kVbaseNumber = 9723;           // record number 0 or above the last
constexpr int kVbaseDeleted = 9724;          // the record is deleted
constexpr int kVbaseDamaged = 9725;          // index entry or record block damaged
constexpr int kVbaseFull = 9726;             // no record number or room left
constexpr int kVbaseIndexesPerPage = 9750;   // indexes per page not a power of two
constexpr int kVbasePageSize = 9751;         // page size not a power of two
constexpr int kVbaseHeaderWrite = 9755;      // VBASE header fields cannot be written
constexpr int kVbaseHeaderRead = 9756;       // VBASE header fields cannot be read
constexpr int kVbaseMapWrite = 9757;         // index page map cannot be written
constexpr int kVbaseChainsBeyond = 9760;     // empty-chains page beyond the last page
constexpr int kVbaseCounts = 9761;           // record and index page counts wrong
constexpr int kVbaseBadMap = 9762;           // index page map damaged
constexpr int kVbaseAlreadyOpen = 9763;      // open on an open object
constexpr int kVbasePagesTooSmall = 9764;    // pages too small for the chains table
constexpr int kVbaseNotOpen = 9770;          // file not open
constexpr int kVbaseClass = 9780;            // not a VBASE file

// messages/75-avl.err: disk AVL tree and position index
constexpr int kAvlNoMemoryNode = 9910;       // no memory for a position-index node
constexpr int kAvlIndexRead = 9911;          // saved position index cannot be read
constexpr int kAvlClass = 9920;              // not a disk AVL tree file
constexpr int kAvlHeaderRead = 9921;         // tree header fields cannot be read
constexpr int kAvlHeaderWrite = 9922;        // tree header fields cannot be written
constexpr int kAvlBadTree = 9923;            // position tree damaged
constexpr int kAvlBadRange = 9924;           // closed range impossible
constexpr int kAvlBadShift = 9925;           // shift moves keys out of order
constexpr int kAvlReadOnly = 9926;           // tree change on a read-only or closed file
constexpr int kAvlPageSize = 9927;           // page too small for tree nodes
constexpr int kAvlIndexWrite = 9930;         // position index cannot be written

// messages/76-dlay.err: the data layer
constexpr int kDlayClass = 8105;             // not a data layer file
constexpr int kDlayExtensionWrite = 8155;    // header extension cannot be written
constexpr int kDlayExtensionRead = 9010;     // header extension cannot be read
constexpr int kDlayPageSize = 9011;          // page too small for a data layer
constexpr int kDlayBadFields = 9012;         // data layer header fields damaged
constexpr int kDlayBadPages = 9013;          // data pages and position tree disagree
constexpr int kDlayPosition = 9014;          // position or length outside the data
constexpr int kDlayReadOnly = 9015;          // data change on a read-only or closed layer

// messages/77-ibase.err: the indexed record base
constexpr int kIbaseAlreadyOpen = 9240;      // open on an open object
constexpr int kIbaseRecordSize = 9241;       // record size or overhead impossible
constexpr int kIbaseBadFields = 9242;        // record fields of the header damaged
constexpr int kIbaseNumber = 9243;           // record number outside the base
constexpr int kIbaseClass = 9250;            // not an indexed record base file

// messages/78-olay.err: the overlay store
constexpr int kOlayClass = 8106;             // not an overlay store file
constexpr int kOlayExtensionRead = 8156;     // header extension cannot be read
constexpr int kOlayIndexRead = 8157;         // saved position index cannot be read
constexpr int kOlayBadIndex = 8158;          // saved position index damaged
constexpr int kOlayPageSize = 8159;          // page too small for an overlay store
constexpr int kOlayBadPages = 8160;          // data pages and position index disagree
constexpr int kOlayPosition = 8161;          // position or length outside the data
constexpr int kOlayReadOnly = 8162;          // data change on a read-only or closed store

// messages/85-dump.err: dump and load of any store's content as text
constexpr int kDumpUnknown = 9450;     // dump: no file of a store class that is dumped
constexpr int kDumpStore = 9451;       // dump: the store refuses the file or its content
constexpr int kDumpWrite = 9452;       // dump: the text cannot be written
constexpr int kLoadMalformed = 9455;   // load: a malformed line of the dump
constexpr int kLoadExists = 9456;      // load: the file exists and is not to be replaced
constexpr int kLoadCreate = 9457;      // load: the file cannot be made
constexpr int kLoadStore = 9458;       // load: the content cannot be stored
constexpr int kLoadRead = 9459;        // load: the dump cannot be read
constexpr int kLoadGeometry = 9460;    // load: a page or node size the class does not take

// messages/86-copy.err: consistent copies of committed files
constexpr int kCopySource = 9470;      // a source cannot be opened or read
constexpr int kCopyExists = 9471;      // a target exists already
constexpr int kCopyTarget = 9472;      // a target cannot be made or written
constexpr int kCopyBusy = 9473;        // a writer committed during every try
constexpr int kCopyArgs = 9474;        // sources and targets do not pair up

// messages/90-vzdbgen.err: the classes the generator writes
constexpr int kGenNoRecord = 30010;          // no record to read, write or delete
constexpr int kGenDbOpen = 30020;            // database file cannot be opened
constexpr int kGenRecordLength = 30030;      // record length differs from the class
constexpr int kGenIndexOpen = 30040;         // index file cannot be opened
constexpr int kGenReindexClosed = 30051;     // reindex on a closed database
constexpr int kGenPackClosed = 30052;        // pack on a closed database
constexpr int kGenOrderClosed = 30053;       // order on a closed database
constexpr int kGenExportClosed = 30054;      // export_file on a closed database
constexpr int kGenImportClosed = 30055;      // import on a closed database
constexpr int kGenDbaseClosed = 30056;       // to_DBASE on a closed database
constexpr int kGenCheckClosed = 30057;       // check on a closed database
constexpr int kGenAlreadyOpen = 30061;       // open on an open database
constexpr int kGenDefineOpen = 30062;        // define on an open database
constexpr int kGenReadOnlyOpen = 30063;      // read_only on an open database
constexpr int kGenCreate = 30070;            // database or index file cannot be created
constexpr int kGenExportCreate = 30071;      // export file cannot be created
constexpr int kGenExportWrite = 30072;       // export file cannot be written
constexpr int kGenExportUncarried = 30073;   // export_file: a value the exchange file cannot carry
constexpr int kGenNoSuchIndex = 30080;       // order: no such index
constexpr int kGenDateText = 30081;          // a date writer's text is no date
constexpr int kGenDbaseUnfit = 30089;        // to_DBASE: values that do not fit their fields
constexpr int kGenImportOpen = 30091;        // import file cannot be opened
constexpr int kGenImportNoMemory = 30092;    // no memory for the import buffers
constexpr int kGenImportEmpty = 30093;       // import file ends before its first record
constexpr int kGenImportLines = 30094;       // import: a record's lines do not match the definition
constexpr int kGenDbaseCreate = 30095;       // dBASE file cannot be created
constexpr int kGenDbaseWrite = 30096;        // dBASE file cannot be written
constexpr int kGenOwnFile = 30097;           // export or import names the class's own file
constexpr int kGenImportNumber = 30098;      // import: a line is no number of its field's type
constexpr int kGenImportDate = 30099;        // import: a line is no date
constexpr int kGenCheckNoRecord = 30101;     // check: an index entry names no record of the file
constexpr int kGenCheckOtherKey = 30102;     // check: an index entry holds another key than its record
constexpr int kGenCheckTwice = 30103;        // check: a record is in a key index twice
constexpr int kGenCheckMissing = 30104;      // check: a record is missing from a key index
constexpr int kGenCheckWords = 30105;        // check: a word index holds other entries than the words

}  // namespace vzerr

#endif
