#ifndef CLASS__NAM_h
#define CLASS__NAM_h


#include "vzdate.h" 
#include "vztbase.h" 
#include "vzbtree.h" 

#define NAM_FIELD6_LENGTH	 20 

////////// Indexes to be used with the 'order()' function./////////////

#define UNSORTED	 0
#define NAM_FIELD5_INDEX	 1 


typedef struct 
{
   float  _field1; 
   double _field2; 
   long   __field3; 
   int    _field4; 
   long   _field5; 
   char   _field6[NAM_FIELD6_LENGTH+1]; 
   char   _field7; 
} RecName;


///////////////////////////////////////////////////////////////////////
//////////////////////////// The New Class ////////////////////////////
///////////////////////////////////////////////////////////////////////


class NAM
{
 protected:

   RecName *static_rec;

   vzSTR   e_name; // Used in error messages.
   long    current;
   int     dirty;
   int     is_open;
   int     iOrder;
   int     NeedSync;
   int     errnr;
   vzDATE _field3;


   int  (NAM::*bof_fun)(void);
   int  (NAM::*eof_fun)(void);
   int  (NAM::*skip_fun)(int delta);
   void (NAM::*top_fun)(void);
   void (NAM::*bottom_fun)(void);
   int  (NAM::*search_fun)(void *k);

   TBASE  db;
   BTREEl in1;		//Index on field field5  

   int bof0(void)		{ return (current==1); }
   int bof1(void)		{ return in1.tBOF(); }

   int eof0(void)		{ return (current==db.numrec()); }
   int eof1(void)		{ return in1.tEOF(); }

   void top0(void)		{ current=1; }
   void top1(void)		{ in1.min_dat(&current); }

   void bottom0(void)		{ current=db.numrec(); }
   void bottom1(void)		{ in1.max_dat(&current); }

   void find1(void *k)		{ in1.find(k,&current); }

   int  search0(void * )	{ return TRUE; } 
   int  search1(void *k)	{ return in1.search_dat_ge(k,&current); }

   int  skip0(int delta); 
   int  skip1(int delta)	{ return in1.skip_dat(delta,&current); }

   RecName *locate_curr(void) { return (RecName *)db.locate_rec(current); } 
   void fetch_rec(long n,RecName *r); // Aligned copy of record n.
   void write_rec2(void);
   void write_rec(void) { if(dirty) write_rec2(); }
   void read_rec(void);

   void synch_index(void);
   void visible_error(int ErrorNr,const char *Parm=""); 
   int  own_file(const char *s);
   int  set_date(vzDATE &d,const char *s,const char *field);
   void te(void);  

 public:

 //////////////////////////////// class constructor ////////////////////////////
   NAM(void); 

 //////////////////////////////// class destructor /////////////////////////////
   ~NAM(void);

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
   int  prev(int delta=1) { return -skip(-delta); }
   int  next(int delta=1) { return  skip( delta); }
   int  bottom(void);
   int  top(void);
   int  search(void *k);
   int  go_to(long n);

 /////////////////////////reading fields //////////////////////////////////////
   float  field1(void)         { te(); return static_rec->_field1; } 
   double field2(void)         { te(); return static_rec->_field2; } 
   char * field3(void)         { te(); return (char *)_field3; } 
   int    field4(void)         { te(); return static_rec->_field4; } 
   long   field5(void)         { te(); return static_rec->_field5; } 
   char * field6(void)         { te(); return static_rec->_field6; } 
   char   field7(void)         { te(); return static_rec->_field7; } 

 /////////////////////////writing fields //////////////////////////////////////
   void   field1(float f)      { te(); static_rec->_field1=f; dirty=TRUE; } 
   void   field2(double F)     { te(); static_rec->_field2=F; dirty=TRUE; } 
   int    field3(const char *s) { te(); return set_date(_field3,s,"field3"); } 
   void   field4(int i)        { te(); static_rec->_field4=i; dirty=TRUE; } 
   void   field5(long l)       { te(); static_rec->_field5=l; dirty=TRUE; } 
   void   field6(const char *s) { te(); strncpy(static_rec->_field6,s,NAM_FIELD6_LENGTH); static_rec->_field6[NAM_FIELD6_LENGTH]=0; dirty=TRUE; } 
   void   field7(char c)       { te(); static_rec->_field7=c; dirty=TRUE; } 

};


#endif
