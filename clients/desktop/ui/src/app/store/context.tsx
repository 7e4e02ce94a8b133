// The store and its actions as the frame, the flows and the pages reach them.
import { createContext, useContext, type ReactNode } from "react";
import type { RootServices } from "../services/rootServices";
import type { AppActions, AppStore } from "./actions";
import { useSelected } from "./store";
import type { AppState } from "./types";

export interface AppContextValue {
  store: AppStore;
  actions: AppActions;
  services: RootServices;
}

const AppContext = createContext<AppContextValue | null>(null);

export function AppProvider({ value, children }: { value: AppContextValue; children: ReactNode }) {
  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("no application store above this component");
  return value;
}

export function useAppSelector<T>(selector: (state: AppState) => T): T {
  return useSelected(useApp().store, selector);
}

export function useActions(): AppActions {
  return useApp().actions;
}
