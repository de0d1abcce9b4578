/*
 * A record table and nine index trees are navigated through one shared cursor, current, which
 * holds a record number. The numbered helper families (bof, eof, top, bottom, search, skip) do the
 * same job for record order, number 0, and for the indexes 1 to 9, and six member function
 * pointers have the matching signatures, so one set can stand for the active order. Field
 * functions call te() first and then work on the buffer static_rec or on a separate date object.
 * Plain setters change only that buffer and set dirty, and write_rec() passes control to
 * write_rec2() only while dirty is set.
 */
#ifndef CLASS__Stock_h
#define CLASS__Stock_h


#include "vzdate.h" 
#include "vztbase.h" 
#include "vzbtree.h" 

#define Stock_CODE_LENGTH	 12 
#define Stock_DESCR_LENGTH	 40 
// Integer half of the descr length, here 40/2 = 20. Only descr has such a constant, because in2 is
// filled word by word through in2_ins_tok() and not with the whole text.
#define Stock_DESCR_TOK_LENGTH	 Stock_DESCR_LENGTH/2
#define Stock_NOTE_LENGTH	 20 

////////// Indexes to be used with the 'order()' function./////////////

#define UNSORTED	 0
// These numbers match the suffix of the trees in1 to in9 and of their helper functions, so 3 means
// in3, bof3(), skip3() and so on. They must stay in step with those names. The fields total and
// note have no index and therefore no number.
#define STOCK_CODE_INDEX	 1 
#define STOCK_DESCR_INDEX	 2 
#define STOCK_QTY_INDEX	 3 
#define STOCK_PRICE_INDEX	 4 
#define STOCK_WEIGHT_INDEX	 5 
#define STOCK_KIND_INDEX	 6 
#define STOCK_ADDED_INDEX	 7 
#define STOCK_CHANGED_INDEX	 8 
#define STOCK_RATING_INDEX	 9 


// Layout of one stored record: locate_curr() casts the address it gets from the table straight to
// this type. Changing the order, type or length of a member therefore changes how existing data is
// read.
typedef struct 
{
   // Room for 12 characters and the terminating zero; descr and note get their extra byte in the
   // same way.
   char   _code[Stock_CODE_LENGTH+1]; 
   char   _descr[Stock_DESCR_LENGTH+1]; 
   int    _qty; 
   long   _total; 
   float  _price; 
   double _weight; 
   char   _kind; 
   // Dates are stored as long, which is why in7 and in8 are trees of the same kind. The double
   // underscore keeps the stored number apart from the vzDATE member _added of the class.
   long   __added; 
   long   __changed; 
   char   _note[Stock_NOTE_LENGTH+1]; 
   int    _rating; 
} StockRec;


///////////////////////////////////////////////////////////////////////
//////////////////////////// The New Class ////////////////////////////
///////////////////////////////////////////////////////////////////////


class Stock
{
 protected:

   // Working copy of a record for the field functions. Changes made here are still to be written
   // as long as dirty is set.
   StockRec *static_rec;

   vzSTR   e_name; // Used in error messages.
   // Record number counted from 1: top0() sets 1 and bottom0() sets numrec(). The tree functions
   // receive its address, so moving in an index changes this same cursor.
   long    current;
   int     dirty;
   int     is_open;
   int     iOrder;
   int     NeedSync;
   int     errnr;
   // Date objects that the date functions read and set in place of the long values in static_rec.
   // The two forms have to be brought together when a record is read or written.
   vzDATE _added;
   vzDATE _changed;


   // Pointers to member functions need an object when called, as in (this->*bof_fun)(). All six
   // must point to functions with the same number, otherwise the end tests and the moves would
   // follow different orders.
   int  (Stock::*bof_fun)(void);
   int  (Stock::*eof_fun)(void);
   int  (Stock::*skip_fun)(int delta);
   void (Stock::*top_fun)(void);
   void (Stock::*bottom_fun)(void);
   int  (Stock::*search_fun)(void *k);

   TBASE  db;
   // The tree class follows the key type of the field: int keys use BTREEi, float BTREEf, double
   // BTREEd, char BTREEc, and long as well as dates BTREEl. Both string fields use BTREEa.
   BTREEa in1;		//Index on field code  
   BTREEa in2;		//Index on field descr  
   BTREEi in3;		//Index on field qty  
   BTREEf in4;		//Index on field price  
   BTREEd in5;		//Index on field weight  
   BTREEc in6;		//Index on field kind  
   BTREEl in7;		//Index on field added  
   BTREEl in8;		//Index on field changed  
   BTREEi in9;		//Index on field rating  

   // Record order needs no tree: the first record is number 1 and the last is numrec(). In a table
   // with one record bof0() and eof0() are therefore both true.
   int bof0(void)		{ return (current==1); }
   int bof1(void)		{ return in1.tBOF(); }
   int bof2(void)		{ return in2.tBOF(); }
   int bof3(void)		{ return in3.tBOF(); }
   int bof4(void)		{ return in4.tBOF(); }
   int bof5(void)		{ return in5.tBOF(); }
   int bof6(void)		{ return in6.tBOF(); }
   int bof7(void)		{ return in7.tBOF(); }
   int bof8(void)		{ return in8.tBOF(); }
   int bof9(void)		{ return in9.tBOF(); }

   int eof0(void)		{ return (current==db.numrec()); }
   int eof1(void)		{ return in1.tEOF(); }
   int eof2(void)		{ return in2.tEOF(); }
   int eof3(void)		{ return in3.tEOF(); }
   int eof4(void)		{ return in4.tEOF(); }
   int eof5(void)		{ return in5.tEOF(); }
   int eof6(void)		{ return in6.tEOF(); }
   int eof7(void)		{ return in7.tEOF(); }
   int eof8(void)		{ return in8.tEOF(); }
   int eof9(void)		{ return in9.tEOF(); }

   void top0(void)		{ current=1; }
   // The tree stores the record number belonging to its smallest key in current. Only the cursor
   // moves here; static_rec is not touched by the top and bottom helpers.
   void top1(void)		{ in1.min_dat(&current); }
   void top2(void)		{ in2.min_dat(&current); }
   void top3(void)		{ in3.min_dat(&current); }
   void top4(void)		{ in4.min_dat(&current); }
   void top5(void)		{ in5.min_dat(&current); }
   void top6(void)		{ in6.min_dat(&current); }
   void top7(void)		{ in7.min_dat(&current); }
   void top8(void)		{ in8.min_dat(&current); }
   void top9(void)		{ in9.min_dat(&current); }

   void bottom0(void)		{ current=db.numrec(); }
   void bottom1(void)		{ in1.max_dat(&current); }
   void bottom2(void)		{ in2.max_dat(&current); }
   void bottom3(void)		{ in3.max_dat(&current); }
   void bottom4(void)		{ in4.max_dat(&current); }
   void bottom5(void)		{ in5.max_dat(&current); }
   void bottom6(void)		{ in6.max_dat(&current); }
   void bottom7(void)		{ in7.max_dat(&current); }
   void bottom8(void)		{ in8.max_dat(&current); }
   void bottom9(void)		{ in9.max_dat(&current); }

   // The find helpers return nothing, so a caller can judge the outcome only by current. There is
   // none for order 0, as record order has no key.
   void find1(void *k)		{ in1.find(k,&current); }
   void find2(void *k)		{ in2.find(k,&current); }
   void find3(void *k)		{ in3.find(k,&current); }
   void find4(void *k)		{ in4.find(k,&current); }
   void find5(void *k)		{ in5.find(k,&current); }
   void find6(void *k)		{ in6.find(k,&current); }
   void find7(void *k)		{ in7.find(k,&current); }
   void find8(void *k)		{ in8.find(k,&current); }
   void find9(void *k)		{ in9.find(k,&current); }

   // Without an index there is nothing to look up, so the key is ignored, current stays where it
   // is and the result is TRUE.
   int  search0(void * )	{ return TRUE; } 
   int  search1(void *k)	{ return in1.search_dat_ge(k,&current); }
   int  search2(void *k)	{ return in2.search_dat_ge(k,&current); }
   int  search3(void *k)	{ return in3.search_dat_ge(k,&current); }
   int  search4(void *k)	{ return in4.search_dat_ge(k,&current); }
   int  search5(void *k)	{ return in5.search_dat_ge(k,&current); }
   int  search6(void *k)	{ return in6.search_dat_ge(k,&current); }
   int  search7(void *k)	{ return in7.search_dat_ge(k,&current); }
   int  search8(void *k)	{ return in8.search_dat_ge(k,&current); }
   int  search9(void *k)	{ return in9.search_dat_ge(k,&current); }

   int  skip0(int delta); 
   int  skip1(int delta)	{ return in1.skip_dat(delta,&current); }
   int  skip2(int delta)	{ return in2.skip_dat(delta,&current); }
   int  skip3(int delta)	{ return in3.skip_dat(delta,&current); }
   int  skip4(int delta)	{ return in4.skip_dat(delta,&current); }
   int  skip5(int delta)	{ return in5.skip_dat(delta,&current); }
   int  skip6(int delta)	{ return in6.skip_dat(delta,&current); }
   int  skip7(int delta)	{ return in7.skip_dat(delta,&current); }
   int  skip8(int delta)	{ return in8.skip_dat(delta,&current); }
   int  skip9(int delta)	{ return in9.skip_dat(delta,&current); }

   // Has the signature that tokenize() expects for its fun argument, so it can be called for
   // single words of descr. Several words of one record then lead to entries with the same record
   // number, current. The delete twin must run with the same current to name the same entries.
   void in2_ins_tok(void *s)	{ in2.insert(s,&current); }
   void in2_del_tok(void *s)	{ in2.delet(s,&current); }
   BTREE *chk_tree; 
   const void *chk_key; 
   long chk_words; 
   // Counts words into chk_words, which must be reset before a new count. Without chk_tree every
   // word counts; with a tree only words for which compare_key() gives 0 against chk_key do.
   // Called for red, red and box, it adds 3 without a tree and 2 for the key red.
   void chk_tok(void *s)	{ if(!chk_tree || !chk_tree->compare_key(s,chk_key)) chk_words++; }

   // Gives the address of the record inside the table, not of the working copy static_rec, so
   // unsaved field changes are not visible through it.
   StockRec *locate_curr(void) { return (StockRec *)db.locate_rec(current); } 
   void fetch_rec(long n,StockRec *r); // Aligned copy of record n.
   void write_rec2(void);
   void write_rec(void) { if(dirty) write_rec2(); }
   void read_rec(void);


   void tokenize(int once,char *s,const char *delim,int len,void(Stock::*fun)(void *));
   void synch_index(void);
   void visible_error(int ErrorNr,const char *Parm=""); 
   int  own_file(const char *s);
   int  set_date(vzDATE &d,const char *s,const char *field);
   void te(void);  

 public:

 //////////////////////////////// class constructor ////////////////////////////
   Stock(void); 

 //////////////////////////////// class destructor /////////////////////////////
   ~Stock(void);

 //////////////////////////////// current record number ////////////////////////
   long curr_rec(void)   { return current; }

 //////////////////////////////// messages & errors ////////////////////////////
   U16  display_error(void); 

   int  error_nr(void); 
   void error_nr(int ErrorNr) { errnr=ErrorNr; } 


 //////////////////////////////// read-only ////////////////////////////////////
   int  read_only(int TrueOrFalse);
   int  read_only(void) { return db.read_only(); }

 //////////////////////////////// lock files ///////////////////////////////////
   int  use_lock_file(int TrueOrFalse);
   int  use_lock_file(void) { return db.use_lock_file(); } 

   int  lock_file_exist(void);  
   int  remove_lock_file(void); 

 //////////////////////////////// define ///////////////////////////////////////
   int  define(void);  

 //////////////////////////////// open & close ////////////////////////////////
   int  open(int kB=100); // Use 100 kB ram for buffering.   
   int  close(void);  

   int  flush(void);  // One commit point of the data file and every index file.

   int  close2(void);  
   int  open_files(int kB);  // open's one try

   int  already_open(void)  { return is_open; }  

 //////////////////////////////// delete //////////////////////////////////////
   int  is_delet(void)   { te(); return db.is_delet(current); } 
   void undelet(void)    { te(); db.undelet(current); }         
   void delet(void)      { te(); db.delet(current); }           

   // The variants with a number act on record n and leave the cursor alone; those without one act
   // on current.
   int  is_delet(long n) { te(); return db.is_delet(n); } 
   void undelet(long n)  { te(); db.undelet(n);         } 
   void delet(long n)    { te(); db.delet(n);           } 

 //////////////////////////////// number of records ///////////////////////////
   long numrec(void)     { return db.numrec(); } 

 //////////////////////////////// import/export ///////////////////////////////
   int  import(const char *s);
   int  export_file(const char *s);
   int  to_DBASE(const char *s);

 //////////////////////////////// reindexing //////////////////////////////////
   int  reindex(void); 

 //////////////////////////////// checking the indexes ////////////////////////
   // Whether every index agrees with the records: each record's key (each
   // word of a word index) in the index with the record's number, and no
   // other entry. Deleted records count as records: their keys stay in the
   // indexes, as reindex() puts them. Result: the number of disagreements,
   // each shown as a message (30101 to 30105), 0 when all agree; -1 when
   // the database is not open (30057). reindex() repairs every disagreement.
   int  check(void); 

 //////////////////////////////// append //////////////////////////////////////
   void append(void);        //Indexes are NOT updated.
   void append_blank(void);  //Indexes ARE updated.

 //////////////////////////////// data in header //////////////////////////////
   int data_2_header(void *p,U32 size) { return db.data_2_header(p,size); } 
   int header_2_data(void *p,U32 size) { return db.header_2_data(p,size); } 
   U16 max_data_in_header(void)        { return db.max_data_in_header();  } 

 //////////////////////////////// pack ////////////////////////////////////////
   int  pack(void);

 //////////////////////////////// (change) active index ///////////////////////
   int  order(int nr);    
   int  order(void)      { return iOrder; } 

 //////////////////////////////// testing begin/end ///////////////////////////
   int  tBOF(void);
   int  tEOF(void);

 //////////////////////////////// relocating //////////////////////////////////
   int  skip(int delta=1);
   // The sign is turned twice so that callers see a positive count: prev(3) calls skip(-3), and a
   // result of -2 comes back as 2.
   int  prev(int delta=1) { return -skip(-delta); }
   int  next(int delta=1) { return  skip( delta); }
   int  bottom(void);
   int  top(void);
   // The key is untyped, so the compiler cannot check it. It has to point to a value of the active
   // index's key type, for example an int for STOCK_QTY_INDEX or a float for STOCK_PRICE_INDEX.
   int  search(void *k);
   int  go_to(long n);

 /////////////////////////reading fields //////////////////////////////////////
   char * code(void)           { te(); return static_rec->_code; } 
   char * descr(void)          { te(); return static_rec->_descr; } 
   int    qty(void)            { te(); return static_rec->_qty; } 
   long   total(void)          { te(); return static_rec->_total; } 
   float  price(void)          { te(); return static_rec->_price; } 
   double weight(void)         { te(); return static_rec->_weight; } 
   char   kind(void)           { te(); return static_rec->_kind; } 
   // The text comes from the date object by its conversion to char pointer, not from the long in
   // static_rec.
   char * added(void)          { te(); return (char *)_added; } 
   char * changed(void)        { te(); return (char *)_changed; } 
   char * note(void)           { te(); return static_rec->_note; } 
   int    rating(void)         { te(); return static_rec->_rating; } 

 /////////////////////////writing fields //////////////////////////////////////
   void   code(const char *s)  { te(); strncpy(static_rec->_code,s,Stock_CODE_LENGTH); static_rec->_code[Stock_CODE_LENGTH]=0; dirty=TRUE; } 
   void   descr(const char *s) { te(); strncpy(static_rec->_descr,s,Stock_DESCR_LENGTH); static_rec->_descr[Stock_DESCR_LENGTH]=0; dirty=TRUE; } 
   void   qty(int i)           { te(); static_rec->_qty=i; dirty=TRUE; } 
   void   total(long l)        { te(); static_rec->_total=l; dirty=TRUE; } 
   void   price(float f)       { te(); static_rec->_price=f; dirty=TRUE; } 
   void   weight(double F)     { te(); static_rec->_weight=F; dirty=TRUE; } 
   void   kind(char c)         { te(); static_rec->_kind=c; dirty=TRUE; } 
   // Unlike the other setters this one returns a result, that of set_date(), and leaves dirty to
   // it. The field name is passed along as text.
   int    added(const char *s) { te(); return set_date(_added,s,"added"); } 
   int    changed(const char *s) { te(); return set_date(_changed,s,"changed"); } 
   void   note(const char *s)  { te(); strncpy(static_rec->_note,s,Stock_NOTE_LENGTH); static_rec->_note[Stock_NOTE_LENGTH]=0; dirty=TRUE; } 
   void   rating(int i)        { te(); static_rec->_rating=i; dirty=TRUE; } 

};


#endif
