[SurfaceRoutingModel]
1
60
2
