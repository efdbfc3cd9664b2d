[temperature]
1
st.txt
r.txt
t.grd
0
1
stat 0
9999
2
1
500
0
1
-50
50
-50
50
1 SzenUse
1 SzenMeth
999999999 SzenNum: more than the rows given
1 2 3 4 5 6 7 8 9 10 11 12 13 14
