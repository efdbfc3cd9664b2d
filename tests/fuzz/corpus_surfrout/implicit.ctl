[SurfaceRoutingModel]
1 control flag
60 time step (min)
6 method: implicit diffusive flow of the water level
qdsr.stat 2001
qisr.stat 2001
qbsr.stat 2001
qgsr.stat 2001
velocity.stk
0 write code
fluxes.stk
0 write code
0.001 maximum iteration error of the wake length (m)
20 maximum iteration steps of the wake length
1e-6 maximum iteration error of the velocity (m/s)
50 maximum iteration steps of the velocity
60 shortest routing sub-step (s)
600 longest routing sub-step (s)
0.01 flow depth from which crops add friction (m)
1 rill concentration factor
0 read grids
storage.stat 2001

